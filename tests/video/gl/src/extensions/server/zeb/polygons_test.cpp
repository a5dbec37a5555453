#include "zeb_fixture.h"
