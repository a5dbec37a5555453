// The Win32 stand-in's own controls, for the system OpenGL library stand-in and for
// tests: the display the windows live on, the pixel-format and swap calls of a DC,
// an escape seam, environment overrides, captured debug output, allocation faults.
// System code never includes this header.
#pragma once
#include <functional>
#include <string>

#include <windows.h>

namespace engine {
class Display;
}

namespace win32 {

// The display that windows and DCs use. Without one, the first call that needs it
// boots the emulated machine in this process (QX_MODE "WxHxBPP", default
// 1280x1024x32) with the desktop background drawn.
void useDisplay(engine::Display* display);
engine::Display& display();
// Saves the visible screen of the booted machine as PNG (also done at process exit
// when QX_SCREEN_PNG names a file); false without a booted machine.
bool saveScreen(const std::string& path);

// The calling thread leaves its program, as it does at its exit: every loaded module
// sees DLL_THREAD_DETACH for it (the client stops its worker and frees the thread's
// records). Run it inside the program's process scope before the process ends; a
// program that runs on a host thread would otherwise leave its worker behind, reading
// memory that the end of the process frees.
void exitThread();

// The entry of a module linked into the program rather than loaded by name: it sees
// every thread's attach and detach, before the loaded modules' entries do (the system
// OpenGL library leaves a thread's context before the client driver frees the thread).
void registerLinkedModule(DLLMAIN main);

// The driver's pixel-format and swap entries through a DC.
int describePixelFormat(HDC hdc, int format, UINT bytes, LPPIXELFORMATDESCRIPTOR pfd);
BOOL setPixelFormat(HDC hdc, int format);
BOOL swapBuffers(HDC hdc);

// Replaces ExtEscape for every DC while set (empty: the engine's escape path).
using EscapeHook = std::function<int(HDC, int, int, const void*, int, void*)>;
void setEscapeHook(EscapeHook hook);
// A DC that exists only for the hook (no display behind it), with the pixel format
// GetPixelFormat answers. While switched on, CreateDCA("display") makes these.
HDC fakeDC(int pixelFormat = 0);
void useFakeDisplayDCs(bool on);
// The engine's escape, bypassing the hook (for hooks that record and forward).
int engineEscape(HDC hdc, int escape, int inBytes, const void* in, int outBytes, void* out);

// GetEnvironmentVariableA sees these first; a null value hides the variable.
void setEnvironment(const std::string& name, const char* value);
void clearEnvironment();

// Everything DbgPrint printed since the last clearDebugOutput.
std::string debugOutput();
void clearDebugOutput();

// LocalAlloc fails from the n-th call on (1: the next), for count calls; 0 disarms.
void failLocalAlloc(unsigned nth, unsigned count = 1);
unsigned localAllocCalls();
// Blocks LocalAlloc has handed out and not yet taken back.
size_t liveLocalBlocks();

}  // namespace win32
