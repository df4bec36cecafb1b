#pragma once

class kaCmdArgs;
class kaFile;

// The save being restored while its map change runs; older GUI data layouts are chosen by its
// build and payload version. Null file and zeros at any other time.
struct velMorSaveGameRestore_t {
	kaFile *file = nullptr;
	int build = 0;
	int payloadVersion = 0;
};
extern velMorSaveGameRestore_t velMor_saveGameRestore;

// "resumeAfterRendererRestart": loads the slot the renderer restart saved, or opens the main menu.
void Session_ResumeAfterRendererRestart_f(const kaCmdArgs &args);
