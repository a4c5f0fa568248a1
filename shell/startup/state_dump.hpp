// The state dump of the key script's "state" command: one JSON object.
#pragma once
#include <string>

std::string state_dump_json();
// Installs the dump as the platform's state provider.
void state_dump_install();
