/* Hand-written reference sample. */
static int clamp(int v, int lo, int hi)
{
    if (v < lo)
        return lo;
    else if (v > hi)
        return hi;
    return v;
}

int count_words(const char *s)
{
    /* A word counts at its first character, so runs of blanks add nothing and an empty string
       gives 0. */
    int n = 0, in_word = 0;
    for (; *s; s++) {
        if (*s == ' ' || *s == '\t' || *s == '\n') {
            in_word = 0;
        } else if (!in_word) {
            in_word = 1;
            n++;
        }
    }
    return n;
}

int classify(int c)
{
    switch (c) {
    case 'a': case 'e': case 'i':
        return 1;
    case 'z':
        return c > 0 ? 2 : 3;
    default:
        /* For 48 the steps are 24, 12 and 6, where it stops. */
        while (c > 10 && c % 2 == 0) {
            c /= 2;
        }
        return 0;
    }
}
