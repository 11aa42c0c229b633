/* Imports exactly one of the seven, named by IMPORTED, from daridav.dll's import library,
 * so that the program's import table shows how a host binds that one. Never run. */
#include <stdint.h>

#include "daridav.h"

int main(void) {
    volatile uintptr_t address = (uintptr_t)&IMPORTED;
    return address == 0;
}
