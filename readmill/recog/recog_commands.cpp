// Command texts of the host (lane groups, group triggers, the switch, camera mappings of the
// vehicle-detection process). None is interpreted yet: every command is refused.
#include "readmill/recog/recog_proc.h"

namespace readmill {

int CRecogProc::RecogProcCmd(int /*type*/, int /*laneOrGroup*/, const char16_t* /*text*/) { return 0; }

}  // namespace readmill
