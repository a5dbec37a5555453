#include "glstack.h"
