// Test image: main returns, which firmware must never do.
int main(void) { return 0; }
