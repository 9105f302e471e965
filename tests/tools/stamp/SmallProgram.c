// The smallest Windows program: what the signing test signs and stamps, as PE32 and as PE32+.
int main(void) { return 0; }
