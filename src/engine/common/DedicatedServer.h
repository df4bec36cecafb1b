#pragma once

// Which program runs: the dedicated server sets this before anything starts; the client leaves it.
bool Com_IsDedicatedServer();
void Com_SetDedicatedServer(bool dedicated);
// The process serves as a dedicated server: velmor-ded always, the client with net_serverDedicated 1.
bool Com_NetServerDedicated();
