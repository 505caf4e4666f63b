fn print_before_context(&mut self, upto: usize) {
    if self.opts.count || self.opts.before_context == 0 {
        return;
    }
    let start = self.last_printed;
    let end = upto;
    if start >= end {
        return;
    }
    let before_context_start =
        start + start_of_previous_lines(
            self.opts.eol,
            &self.inp.buf[start..],
            end - start - 1,
            self.opts.before_context);
    let mut it = IterLines::new(self.opts.eol, before_context_start);
    while let Some((s, e)) = it.next(&self.inp.buf[..end]) {
        self.print_separator(s);
        self.print_context(s, e);
    }
}
