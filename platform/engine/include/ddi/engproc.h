// The process a driver call runs for: its id and privilege, driver objects that the
// engine releases when their process ends, and driver memory mapped into a process.
#pragma once
#include "ddi/windef.h"

struct DRIVEROBJ;
// Called when the owning process ends (with that process current) or when the
// driver deletes the object with bCallBack; TRUE when the object may go.
typedef BOOL (*FREEOBJPROC)(DRIVEROBJ* pDriverObj);

struct DRIVEROBJ {
  PVOID pvObj;            // the driver's record
  FREEOBJPROC pFreeProc;
  HDEV hdev;
  DHPDEV dhpdev;          // not known to the engine stand-in: 0
};

extern "C" {
// The calling process.
HANDLE EngGetCurrentProcessId(void);
// TRUE when the platform trusts the calling process with device settings.
BOOL EngIsCallerPrivileged(void);

// A driver object owned by the calling process; null on failure.
HDRVOBJ EngCreateDriverObj(PVOID pvObj, FREEOBJPROC pFreeObjProc, HDEV hdev);
// Deletes it, calling its free procedure first when bCallBack is TRUE.
BOOL EngDeleteDriverObj(HDRVOBJ hdo, BOOL bCallBack, BOOL bLocked);

// Maps cj bytes of driver memory into the calling process; returns the address
// there, or null. Unmap from the same process.
PVOID EngMapUserMemory(PVOID pvKernel, ULONG cj);
BOOL EngUnmapUserMemory(PVOID pvUser);
}
