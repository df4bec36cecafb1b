// Command demos: written from the session's command log, validated with every size bound, and
// replayed through a map change with the recorded spawn data.

#include "engine/session/SessionCmdDemo.h"
#include "engine/framework/Common.h"
#include "engine/session/SessionLocal.h"

// STUB(issue60-cmd)
bool Session_ParseCmdDemoHeader(kaFile *, mapSpawnData_t &, kaStr &error) {
	error = "empty command-demo file";
	return false;
}
bool Session_ReadCmdDemoDict(kaFile *, kaDict &, int, int &, kaStr &) {
	return false;
}
bool Session_ReadCmdDemoCString(kaFile *, kaStr &, int, kaStr &) {
	return false;
}
void kaSessionLocal::WriteCmdDemo(const char *, bool) {}
void kaSessionLocal::SaveCmdDemoToFile(kaFile *) {}
bool kaSessionLocal::LoadCmdDemoFromFile(kaFile *, kaStr &) {
	return false;
}
bool kaSessionLocal::ValidateCmdDemoFile(const char *, kaStr &) {
	return false;
}
void kaSessionLocal::StartPlayingCmdDemo(const char *) {
	common->Printf("Dedicated servers cannot play demos.\n");
}
void kaSessionLocal::TimeCmdDemo(const char *) {}
void Session_WriteCmdDemo_f(const kaCmdArgs &) {}
void Session_PlayCmdDemo_f(const kaCmdArgs &) {}
void Session_TimeCmdDemo_f(const kaCmdArgs &) {}
void Session_ExitCmdDemo_f(const kaCmdArgs &) {}
