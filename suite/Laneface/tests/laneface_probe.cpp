// laneface_probe: loads the LPR UI library as a program of the installation does and makes one call that
// the library records ("ShowLPRDialog" without a parent), for the tests that run it as root on a site's
// runtime root. Exit 0 when the library answered.
#include "suite/Laneface/Laneface.h"

int main() { return ShowLPRDialog(nullptr) == nullptr ? 0 : 1; }
