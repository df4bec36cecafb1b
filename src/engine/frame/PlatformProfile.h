#pragma once

// Host signals and the platform profile chosen from them at start-up. The signals come from
// environment variables first and from a few system files when no variable decides.

// Flag words of the environment, compared without regard to case; null is neither.
bool Common_IsEnvFlagTrue(const char *value);
bool Common_IsEnvFlagFalse(const char *value);

// True when a piece of a line of the text file (at most 511 characters) contains any of the tokens,
// compared without regard to case; null tokens are skipped. A missing or unreadable file is false.
bool Common_FileContainsAnyToken(const char *path, const char *const *tokens, int count);

// Each reads the environment and the system files afresh.
bool Common_HasExplicitLowPowerHostSignal();
bool Common_HasRaspberryPiHostSignal();
bool Common_HasSteamDeckHostSignal();

// The folder the system files are looked up under ("/proc/cpuinfo" becomes root + "/proc/cpuinfo"),
// so a test can stand in a fixture host. Null or empty is the real root.
void Common_SetPlatformHostRoot(const char *root);

// When com_platformProfile is "default", picks the steamdeck or couch profile the host signals ask
// for; the body of kaCommonLocal::ApplyAutomaticPlatformProfile.
void Common_ApplyAutomaticPlatformProfile();
