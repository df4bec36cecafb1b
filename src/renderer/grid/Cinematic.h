#pragma once

// Cinematics. Until they land there is no decoder to start or stop.
class kaCinematic {
public:
	static void InitCinematic();
	static void ShutdownCinematic();
};
