// Writing the user's configuration: the automatic save of changed archived settings, the
// "writeConfig" command and the save-root paths shared with the settings recovery journal.

#include <cstring>
#include <string>

#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CheckedConfigMemory.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/input/KeyInput.h"
#include "engine/session/campaigns/ArenaCampaign.h"
#include "lib/storage/DurableFile.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "ui/settings/SettingsService.h"

namespace {

constexpr const char *CONFIG_FILE_NAME = "velMorConfig.cfg";
constexpr const char *SETTINGS_DIRECTORY = "basevlq/";
constexpr const char *RECOVERY_JOURNAL_NAME = "ui-settings-recovery.dat";
constexpr const char *RECOVERY_LOCK_NAME = ".settings-recovery.lock";
constexpr int MAX_SAVE_ROOT_LENGTH = 32768;
// A failed automatic write is tried again at most this often.
constexpr int CONFIG_RETRY_MSEC = 1000;

// Guards against a write re-entered through printing or a callback; not a lock between threads.
bool configWriteActive = false;

class ConfigWriteScope {
public:
	ConfigWriteScope() { configWriteActive = true; }
	~ConfigWriteScope() { configWriteActive = false; }
	ConfigWriteScope(const ConfigWriteScope &) = delete;
	ConfigWriteScope &operator=(const ConfigWriteScope &) = delete;
};

bool Fail(kaStr &errorText, const char *reason) {
	errorText = reason;
	return false;
}

// The first path component: the text before the first "/", or all of it.
kaStr FirstComponent(const char *fileName) {
	kaStr name(fileName);
	const int slash = name.Find('/');
	return slash < 0 ? name : name.Mid(0, slash);
}

// Whether the last component of name carries an extension.
bool HasExtension(const char *name) {
	const char *leaf = name;
	for (const char *p = name; *p != '\0'; p++) {
		if (*p == '/') {
			leaf = p + 1;
		}
	}
	for (const char *p = leaf; *p != '\0'; p++) {
		if (*p == '.') {
			return true;
		}
	}
	return false;
}

} // namespace

bool Common_SettingsPersistencePaths(kaStr &journalPath, kaStr &lockPath, kaStr &errorText) {
	if (fileSystem == nullptr || !fileSystem->IsInitialized() || cvarSystem == nullptr) {
		return Fail(errorText, "configuration filesystem is unavailable");
	}
	kaStr root(cvarSystem->GetCVarString("fs_savepath"));
	if (root.IsEmpty() || root.Length() > MAX_SAVE_ROOT_LENGTH) {
		return Fail(errorText, "configuration save root is empty or oversized");
	}
	if (root[0] != '/') {
		return Fail(errorText, "configuration save root must be an absolute native path");
	}
	if (root.Length() > 1 && root[root.Length() - 1] == '/') {
		root = root.Mid(0, root.Length() - 1);
	}
	kaStr directory;
	if (root.Length() == 1) {
		directory = "/";
	} else {
		const char *reason = nullptr;
		if (!FS_ValidateRelativeWritePath(root.c_str() + 1, &reason)) {
			errorText = "invalid configuration save root: ";
			errorText += reason != nullptr ? reason : "";
			return false;
		}
		directory = root + "/";
	}
	directory += SETTINGS_DIRECTORY;
	journalPath = directory + RECOVERY_JOURNAL_NAME;
	lockPath = directory + RECOVERY_LOCK_NAME;
	errorText.Empty();
	return true;
}

void Common_CreateSettingsParent(const char *path) {
	if (fileSystem != nullptr && path != nullptr) {
		fileSystem->CreateOSPath(path);
	}
}

void Common_SettingsRecoveryFatal(const char *context, const char *errorText) {
	kaStr journalPath;
	kaStr lockPath;
	kaStr pathError;
	if (Common_SettingsPersistencePaths(journalPath, lockPath, pathError)) {
		common->FatalError(
		    "Settings %s recovery failed: %s. Recovery data was retained. Delete %s to start with your last saved settings.",
		    context, errorText, journalPath.c_str());
	}
	common->FatalError("Settings %s recovery failed: %s. Recovery data was retained.", context, errorText);
}

bool kaCommonLocal::WriteConfigToFileChecked(const char *fileName, bool ignoreSettingsBlock, kaStr &errorText) {
	errorText.Empty();
	if (!ignoreSettingsBlock && UI_SettingsBlocksConfigWrite()) {
		return Fail(errorText, "settings recovery blocks configuration writes");
	}
	const char *reason = nullptr;
	if (fileName == nullptr || !FS_ValidateRelativeWritePath(fileName, &reason)) {
		errorText = "invalid configuration filename: ";
		errorText += fileName == nullptr ? "path is empty" : (reason != nullptr ? reason : "");
		return false;
	}
	const kaStr first = FirstComponent(fileName);
	if (first.Icmp(RECOVERY_JOURNAL_NAME) == 0 || first.Icmp(RECOVERY_LOCK_NAME) == 0) {
		return Fail(errorText, "configuration filename is reserved for settings recovery");
	}
	if (configWriteActive) {
		return Fail(errorText, "configuration write is already active");
	}
	ConfigWriteScope active;

	kaStr journalPath;
	kaStr lockPath;
	if (!Common_SettingsPersistencePaths(journalPath, lockPath, errorText)) {
		return false;
	}

	// Held until the replacement is done, so recovery cannot start between the check and the write.
	velmor::DurableFileLease lease;
	std::string error;
	if (!ignoreSettingsBlock) {
		Common_CreateSettingsParent(lockPath.c_str());
		if (!lease.TryAcquire(lockPath.c_str(), error)) {
			return Fail(errorText, error.c_str());
		}
		std::string journal;
		const int read = velmor::DurableReadExact(journalPath.c_str(), velmor::DURABLE_FILE_LIMIT, journal, error);
		if (read == 1) {
			return Fail(errorText, "settings recovery journal blocks configuration writes");
		}
		if (read != 0) {
			return Fail(errorText, error.c_str());
		}
	}

	kaStr target = journalPath.Mid(0, journalPath.Length() - static_cast<int>(std::strlen(RECOVERY_JOURNAL_NAME)));
	target += fileName;

	kaCheckedConfigMemory file("configuration");
	kaKeyInput::WriteBindings(&file);
	cvarSystem->WriteFlaggedVariables(CVAR_ARCHIVE, "seta", &file);
	if (file.Failed()) {
		return Fail(errorText, "configuration serialization failed or exceeded its size limit");
	}

	// Only the settings folder itself is made here; the folders below it are made by the write, from
	// that folder down, so a link planted among them cannot lead the file out of the save root.
	Common_CreateSettingsParent(lockPath.c_str());
	const std::string settingsRoot(journalPath.c_str(),
	                               static_cast<size_t>(journalPath.Length()) - std::strlen(RECOVERY_JOURNAL_NAME) - 1);
	const std::string contents(file.GetDataPtr() != nullptr ? file.GetDataPtr() : "",
	                           static_cast<size_t>(file.Length()));
	const bool written = velmor::DurableReplaceExact(target.c_str(), contents, error, settingsRoot);
	if (kaFileSystemLocal *local = dynamic_cast<kaFileSystemLocal *>(fileSystem)) {
		local->ClearDirCache();
	}
	if (!written) {
		return Fail(errorText, error.c_str());
	}
	return true;
}

void kaCommonLocal::WriteConfigToFile(const char *filename) {
	if (UI_SettingsBlocksConfigWrite()) {
		return;
	}
	kaStr error;
	if (!WriteConfigToFileChecked(filename, false, error)) {
		common->Printf("Couldn't write configuration: %s.\n", error.c_str());
	}
}

void kaCommonLocal::WriteFlaggedCVarsToFile(const char *filename, int flags, const char *setCmd) {
	kaFile *f = fileSystem != nullptr ? fileSystem->OpenFileWrite(filename) : nullptr;
	if (f == nullptr) {
		common->Printf("Couldn't write %s.\n", filename != nullptr ? filename : "");
		return;
	}
	cvarSystem->WriteFlaggedVariables(flags, setCmd, f);
	fileSystem->CloseFile(f);
}

void kaCommonLocal::WriteConfiguration() {
	if (!IsInitialized()) {
		return;
	}
	WriteConfigurationAt(Sys_Milliseconds());
}

void kaCommonLocal::WriteConfigurationAt(int now) {
	if (cvarSystem == nullptr || UI_SettingsBlocksConfigWrite() ||
	    (cvarSystem->GetModifiedFlags() & CVAR_ARCHIVE) == 0) {
		return;
	}
	// A match's temporary server settings must never reach the file; the write waits for the
	// match to put the player's own back. The server has no arena campaign.
	if (!Com_IsDedicatedServer() && arenaCampaign.NeedsCleanup()) {
		return;
	}
	// A lasting failure (a full disk, a read-only save folder) must not cost a write every frame.
	if (configWriteFailing && now - configWriteLastAttempt < CONFIG_RETRY_MSEC && now >= configWriteLastAttempt) {
		return;
	}
	configWriteLastAttempt = now;
	kaStr error;
	if (WriteConfigToFileChecked(CONFIG_FILE_NAME, false, error)) {
		cvarSystem->ClearModifiedFlags(CVAR_ARCHIVE);
		configWriteFailing = false;
		configWriteFailure.Empty();
		return;
	}
	// The dirty bit stays so the write is tried again; the user hears of each new reason once.
	configWriteFailing = true;
	if (configWriteFailure.Cmp(error.c_str()) != 0) {
		configWriteFailure = error;
		common->Warning("Couldn't write configuration: %s.", error.c_str());
	}
}

bool Common_WriteSettingsConfiguration(bool ignoreSettingsBlock, kaStr &errorText) {
	if (!commonLocal.WriteConfigToFileChecked(CONFIG_FILE_NAME, ignoreSettingsBlock, errorText)) {
		return false;
	}
	if (cvarSystem != nullptr) {
		cvarSystem->ClearModifiedFlags(CVAR_ARCHIVE);
	}
	return true;
}

void Com_WriteConfig_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("Usage: writeconfig <filename>\n");
		return;
	}
	kaStr fileName(args.Argv(1));
	if (!HasExtension(fileName.c_str())) {
		fileName += ".cfg";
	}
	common->Printf("Writing %s.\n", fileName.c_str());
	commonLocal.WriteConfigToFile(fileName.c_str());
}
