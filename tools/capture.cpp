// Standard streams captured for a while.
#include "tools/capture.h"

#include <unistd.h>

StreamCapture::StreamCapture(int target) : fd(target) {
    // Flushes every stdio output buffer so that text written before the capture still reaches the
    // old target.
    fflush(nullptr);
    file = tmpfile();
    saved = dup(fd);
    if (file) dup2(fileno(file), fd);
}

std::string StreamCapture::finish() {
    // Flushes again so that output still buffered from the capture reaches the temporary file
    // before it is rewound and read.
    fflush(nullptr);
    std::string data;
    if (!file) return data;
    dup2(saved, fd);
    close(saved);
    rewind(file);
    read_stream(file, &data);
    fclose(file);
    return data;
}

bool read_stream(FILE *file, std::string *data) {
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, file)) > 0) data->append(buf, got);
    return !ferror(file);
}
