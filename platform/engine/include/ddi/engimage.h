// Kernel images that a driver loads by name at run time, and the ANSI to UTF-16
// conversion their names go through.
#pragma once
#include "ddi/windef.h"

extern "C" {
// Loads one of the images the engine knows by name (exact match); null for any
// other name. Each successful call gives a handle of its own.
HANDLE EngLoadImage(const WCHAR* pwszDriver);
// The exported procedure of that name, or null.
PVOID EngFindImageProcAddress(HANDLE hModule, const char* lpProcName);
void EngUnloadImage(HANDLE hModule);

// Converts up to BytesInMultiByteString ANSI bytes into at most
// MaxBytesInUnicodeString bytes of UTF-16; adds no terminator.
void EngMultiByteToUnicodeN(WCHAR* UnicodeString, ULONG MaxBytesInUnicodeString,
                            ULONG* BytesInUnicodeString, const char* MultiByteString,
                            ULONG BytesInMultiByteString);
}
