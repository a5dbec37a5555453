/* Only the name libOpenGL.so.0: it depends on opengl32, where the GL entry points are. */
int qxOpenGLSoname = 1;
