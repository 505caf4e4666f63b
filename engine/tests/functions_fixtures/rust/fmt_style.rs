fn fmt_style(style: StyleModifier) -> &'static str {
    match (style.background.unwrap(), style.font_style) {
        (RED, None) => "MINUS",
        (RED, _) => "MINUS_EMPH",
        (GREEN, None) => "PLUS",
        (GREEN, _) => "PLUS_EMPH",
        _ => panic!(),
    }
}
