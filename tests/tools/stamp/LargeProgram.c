// A Windows program with 192 KiB of initialised data: large enough that stamping it copies whole blocks of the
// signed file before it writes the changed fields over them. The index keeps the compiler from dropping the data.
static const unsigned char kData[192 * 1024] = {1};
int main(int argc, char** argv) {
    (void)argv;
    return kData[(unsigned)argc * 4099u % sizeof kData] - 1;
}
