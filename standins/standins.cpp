// Stand-ins for services of subsystems that are not built yet live in this folder.
