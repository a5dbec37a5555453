// Standard video miniport device I/O controls and their records.
#pragma once
#include "ddi/windef.h"

// Gives the control codes and record layouts through which a display driver asks its miniport for
// modes, palette loads and the board's mapped ranges. A caller passes a code with its input and
// output buffers, and both sides read the same bytes, so the asserts pin sizes and offsets.
// Listing modes takes two calls: the count record comes first, and its two fields size the buffer
// for the second.
#define IOCTL_VIDEO_QUERY_AVAIL_MODES 0x230400u
#define IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES 0x230404u
#define IOCTL_VIDEO_SET_CURRENT_MODE 0x23040Cu
#define IOCTL_VIDEO_RESET_DEVICE 0x230410u
#define IOCTL_VIDEO_SET_COLOR_REGISTERS 0x23041Cu
#define IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES 0x230460u
#define IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES 0x230464u

#define VIDEO_MODE_NO_OFF_SCREEN 0x20u

struct VIDEO_NUM_MODES {
  // Ten modes of 80 bytes need an 800-byte buffer, and ModeInformationLength is also the step from
  // one entry to the next.
  ULONG NumModes;                // 0
  ULONG ModeInformationLength;   // 4
};
static_assert(sizeof(VIDEO_NUM_MODES) == 8);

struct VIDEO_MODE_INFORMATION {
  ULONG Length;                        // 0: 0 marks an entry to skip
  ULONG ModeIndex;                     // 4
  ULONG VisScreenWidth;                // 8
  ULONG VisScreenHeight;               // 12
  ULONG ScreenStride;                  // 16
  ULONG NumberOfPlanes;                // 20
  ULONG BitsPerPlane;                  // 24
  ULONG Frequency;                     // 28
  ULONG XMillimeter;                   // 32
  ULONG YMillimeter;                   // 36
  ULONG NumberRedBits;                 // 40
  ULONG NumberGreenBits;               // 44
  ULONG NumberBlueBits;                // 48
  ULONG RedMask;                       // 52
  ULONG GreenMask;                     // 56
  ULONG BlueMask;                      // 60
  ULONG AttributeFlags;                // 64
  ULONG VideoMemoryBitmapWidth;        // 68
  ULONG VideoMemoryBitmapHeight;       // 72
  ULONG DriverSpecificAttributeFlags;  // 76
};
static_assert(sizeof(VIDEO_MODE_INFORMATION) == 80);
static_assert(offsetof(VIDEO_MODE_INFORMATION, AttributeFlags) == 64);

struct VIDEO_CLUTDATA {
  BYTE Red;
  BYTE Green;
  BYTE Blue;
  BYTE Unused;
};

struct VIDEO_CLUT {
  USHORT NumEntries;          // 0
  USHORT FirstEntry;          // 2
  // With 16 entries to a record, a full 256-colour palette takes sixteen records, FirstEntry going
  // 0, 16 and so on to 240.
  VIDEO_CLUTDATA LookupTable[16];  // 4
};
static_assert(sizeof(VIDEO_CLUT) == 68);

// The virtual address is pointer-sized on this build.
struct VIDEO_PUBLIC_ACCESS_RANGES {
  ULONG InIoSpace;        // 0
  ULONG MappedInIoSpace;  // 4
  PVOID VirtualAddress;   // 8: the board base
};
static_assert(offsetof(VIDEO_PUBLIC_ACCESS_RANGES, VirtualAddress) == 8);
static_assert(sizeof(VIDEO_PUBLIC_ACCESS_RANGES) == 16);
