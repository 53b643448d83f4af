#pragma once
// Threads of their own for opening the files that are served. An open can wait without end (a
// file system that stopped answering); it must then hold neither the blocking pool, whose threads
// the uploads need, nor the exit: these threads are never joined, and the caller gives up at its
// own deadline (open_for_sending).
#include <functional>

namespace parcelora {

// Runs the job on one of at most 64 threads, started as they are needed; jobs wait in order while
// all of them are busy. Each open that hangs holds one until its file system answers.
void run_open_job(std::function<void()> job);

}  // namespace parcelora
