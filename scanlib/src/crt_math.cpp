// Windows (mingw-w64) only. The compiler's runtime brings sin, cos and sincos of
// its own, on the x87 unit, whose argument reduction loses precision near the
// multiples of pi/2: cos(pi/2) comes out as 6.1230317691118863e-17, not the
// 6.123233995736766e-17 of the C runtime and of Linux. Defined here, these win
// over the runtime's at link time and hand the work to the C runtime DLL's own
// functions, so that beams and poses come out as on Linux.

extern "C" {

extern double (*__imp_sin)(double);
extern double (*__imp_cos)(double);

double sin(double x)
{
    return __imp_sin(x);
}

double cos(double x)
{
    return __imp_cos(x);
}

// The compiler joins sin and cos of one angle into this call.
void sincos(double x, double* s, double* c)
{
    *s = __imp_sin(x);
    *c = __imp_cos(x);
}

} // extern "C"
