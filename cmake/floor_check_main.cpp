// The entry of the floor link checks (cmake/player.cmake): each check links one
// floor's objects whole with the floors below it. Never run.
int main() { return 0; }
