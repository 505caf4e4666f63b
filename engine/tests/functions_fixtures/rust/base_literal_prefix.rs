pub fn base_literal_prefix(&self) -> Option<String> {
    match self.tokens.get(0) {
        Some(&Token::RecursivePrefix) => {}
        _ => return None,
    }
    match self.tokens.last() {
        Some(&Token::ZeroOrMore) => {}
        _ => return None,
    }
    let mut lit = String::new();
    for t in &self.tokens[1..self.tokens.len()-1] {
        match *t {
            Token::Literal(c) if c == '/' || c == '\\' => return None,
            Token::Literal(c) => lit.push(c),
            _ => return None,
        }
    }
    Some(lit)
}
