#pragma once

namespace slv {

// Tells the engine that the process has begun to exit (main returned, or
// exit() was called). From then on the engine calls no OpenGL and writes no
// log line: whatever still owns a GL object then is an object with static
// storage, destroyed after the program let go of its context (or while the
// context, the driver and the logging library are being torn down), and the
// process frees its GPU memory with it anyway.
//
// The watch is armed by the first GL object the engine creates (the resource
// registry, the wrappers). Objects with static storage that were constructed
// before that moment, the program's namespace-scope globals among them, are
// destroyed after the exit is noticed. A function-local static constructed
// later is destroyed before: shut such an object down explicitly.
class ProcessExit {
  public:
    ProcessExit() = delete;

    // Arms the watch; calling it again does nothing.
    static void watch();
    // True once the process has begun to exit.
    static bool started();
};

}  // namespace slv
