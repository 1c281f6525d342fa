/*
 * Hands control to VELM4, which ends the process instead of returning.
 */
#include "driver/velm4.h"

int main() { VELM4(); }
