// Start-up registrations that join parsers of several floors.
#pragma once

// Registers every media information parser of the player, the broadcast
// recordings' included; 1, or -1001 when the registry is full.
int minfo_register_all();
