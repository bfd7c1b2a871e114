#include "app/supervisor.h"

int main() { boardwatchMain(); }
