/* The architecture probe: a PE32 console program that only ends with a known exit code. If 32-bit Wine runs it,
   this machine executes 32-bit code. */
int main(void) { return 42; }
