#include "ui/ports/ports.h"

// The interfaces are header-only; this unit gives the library an object file.
namespace ovik {}
