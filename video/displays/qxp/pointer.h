// The hardware pointer.
#pragma once
#include "driver.h"

BOOL PointerInit(PDEV* ppdev);
