#include "driver/tundrel.h"

int Tundrel::DeviceIoControl(int code, const void* in, int inlen, void* out, int outlen,
                             int& outsize)
{
    return SMDVDevice::DeviceIoControl(code, in, inlen, out, outlen, outsize);
}

int Tundrel::TakeWriteAnswer()
{
    Reset();
    return 0;
}
