pub fn match_output(format: &str, languages: Languages) {
    match format {
        "cbor" => {
            let cbor: Vec<u8> = languages.to_cbor()
                .expect("Couldn't convert to CBOR");

            for byte in cbor {
                print!("{:02x}", byte);
            }
        }
        "json" => print!("{}", languages.to_json()
                         .expect("Couldn't convert to JSON")),
        "toml" => print!("{}", languages.to_toml()),
        "yaml" => print!("{}", languages.to_yaml()
                         .expect("Couldn't convert to YAML")),
        _ => unreachable!(),
    }
}
