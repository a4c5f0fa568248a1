// The application modules of a test program, for the shell's routing.
#pragma once

// Registers a module for every application whose entries call the
// application functions by name (stand-ins, or the real ones a program
// links). Registering marks each application built.
void standin_modules_register();
