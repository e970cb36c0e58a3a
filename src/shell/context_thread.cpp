/*
 * Uses POSIX threads because std::thread cannot set a stack size. The Job lives on the caller's
 * stack, which the join keeps valid, and panicked is read only after that join.
 */
#include "shell/context_thread.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace tivoran::shell {
namespace {

struct Job {
  const std::function<void()>* create;
  bool panicked = false;
};

void* runJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  pthread_setname_np(pthread_self(), "context-create");
  try {
    (*job->create)();
  } catch (...) {
    // An exception leaving the thread function would terminate the process before the caller could
    // print its line.
    job->panicked = true;
  }
  return nullptr;
}

}  // namespace

void runOnContextThread(const std::function<void()>& create) {
  Job job{&create};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, runJob, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << std::endl;
    // _Exit runs no destructors or atexit handlers; std::endl has already flushed the message.
    std::_Exit(101);
  }
  pthread_join(thread, nullptr);
  if (job.panicked) {
    std::cerr << "the generated application context panicked during creation" << std::endl;
    std::_Exit(101);
  }
}

}  // namespace tivoran::shell
