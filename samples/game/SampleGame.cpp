// The sample game module's export list: the component types the code runtime lists once the
// module's image has been verified and loaded. The game state attaches the first "MainBase".

#include "MainBase.h"
#include "engine/ModuleExport.h"

TEVO_MODULE_EXPORT(tevo::engine::ExportType<SampleGame::MainBase>("SampleGame", "MainBase"))
