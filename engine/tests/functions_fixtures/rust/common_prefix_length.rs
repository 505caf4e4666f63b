fn common_prefix_length(
    s0: impl Iterator<Item = char>,
    s1: impl Iterator<Item = char>,
) -> usize {
    let mut i = 0;
    for (c0, c1) in s0.zip(s1) {
        if c0 != c1 {
            break;
        } else {
            i += 1;
        }
    }
    i
}
