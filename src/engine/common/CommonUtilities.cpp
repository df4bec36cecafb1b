/*
 * Maps a profile setting to a configuration file name, accepting two known profiles only.
 */
#include "engine/common/CommonUtilities.h"

kaStr Common_BuildPlatformProfileConfigName(const char *profileName) {
	kaStr profile;
	if (profileName != nullptr) {
		for (const char *c = profileName; *c != '\0'; c++) {
			const char ch = *c;
			if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')
				|| ch == '-' || ch == '_') {
				profile.Append(&ch, 1);
			}
		}
	}
	// "Couch!" becomes "couch" and gives velmor_profile_couch.cfg; null leaves an empty name,
	// which is refused.
	profile.ToLower();
	if (profile.Cmp("steamdeck") != 0 && profile.Cmp("couch") != 0) {
		return kaStr();
	}
	kaStr name;
	sprintf(name, "velmor_profile_%s.cfg", profile.c_str());
	return name;
}
