// Process entry of moonbrick_desktop: arguments are ignored; all start-up work
// lives in moonbrick_desktop_lib.
#include "desktop.hpp"

int main() { moonbrick::desktop::run(); }
