// OpenGL through EGL: the process-wide device and the per-thread contexts.
