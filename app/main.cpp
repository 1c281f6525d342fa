#include "app/classic/classic.h"

int main() { return velm4::classic::run(); }
