// The wgl calls and the GDI pixel-format calls are declared in <windows.h>, as on
// Windows; this header stays for programs that include it.
#pragma once
#include <windows.h>
