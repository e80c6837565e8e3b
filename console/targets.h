// Host side of the files the install writes: only console.cpp calls this.
#pragma once

// Closes the install directory's descriptor and forgets the protected file,
// so that the next file created opens the directory afresh (a new run, a new
// path prefix).
void targets_forget();
