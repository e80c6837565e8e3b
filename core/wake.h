// The lock and condition variable a helper thread of the run sleeps on.
// Each is made once with new and never destroyed: its thread may still wait
// on it while the process exits.
#pragma once

#include <condition_variable>
#include <mutex>

struct ThreadWake {
    std::mutex lock;
    std::condition_variable cv;
};
