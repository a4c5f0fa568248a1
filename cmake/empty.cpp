// The source of a library whose own sources are still to come.
