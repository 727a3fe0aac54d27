#pragma once

#include <functional>

// The main-thread dispatcher. Worker threads hand work to the main (UI)
// thread; the main thread runs it when it pumps: the GUI from its event loop
// (woken through the wake hook), tests and waits by calling CheckSynchronize.
namespace platform {

// True on the thread that started the process (or the one set below).
bool IsMainThread();
// Makes the calling thread the main thread.
void SetMainThread();

// Runs Fn on the main thread and blocks until it has returned; an exception
// it raises is raised again in the caller. On the main thread Fn runs at once.
void Synchronize(const std::function<void()>& Fn);

// Queues Fn for the main thread and returns at once.
void Queue(std::function<void()> Fn);

// Main thread only: waits up to TimeoutMs for pending calls, then runs every
// call that is pending. Answers true when at least one ran.
bool CheckSynchronize(int TimeoutMs = 0);

// Main thread only: runs pending calls until Done() holds, sleeping in
// between until a call is queued or NotifyMainThread is called. Whatever
// makes Done() true must call NotifyMainThread afterwards.
void RunPendingUntil(const std::function<bool()>& Done);
// Has RunPendingUntil look at its condition again (from any thread).
void NotifyMainThread();

// Called (from any thread) whenever new work is queued, so that an event loop
// can schedule a CheckSynchronize. Pass an empty function to remove it.
void SetWakeMainThread(std::function<void()> Hook);

}  // namespace platform
