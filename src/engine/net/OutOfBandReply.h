#pragma once

// Server-information keys that connectionless answers always carry, whatever the space.
struct kaOutOfBandReply {
	static constexpr int NUM_BROWSER_KEYS = 25;
	static constexpr int NUM_LOADING_KEYS = 7;

	// What a server browser shows and filters by.
	static constexpr const char *BROWSER_KEYS[NUM_BROWSER_KEYS] = {
	    "si_name",        "si_map",        "si_gameType",  "si_maxPlayers",       "si_privatePlayers",
	    "si_usePass",     "si_pure",       "fs_game",      "fs_game_base",        "net_serverDedicated",
	    "si_repeater",    "si_idleServer", "si_mapName",   "si_entityFilter",     "si_fragLimit",
	    "si_timeLimit",   "si_captureLimit", "si_controlTime", "si_roundLimit",   "si_modifiers",
	    "si_spectators",  "si_teamDamage", "si_autobalance", "sv_punkbuster",     "devmap"};

	// What a client needs to start loading before the game-init message brings the rest.
	static constexpr const char *LOADING_KEYS[NUM_LOADING_KEYS] = {
	    "si_name", "si_map", "si_gameType", "si_maxPlayers", "si_pure", "fs_game", "net_serverDedicated"};
};
