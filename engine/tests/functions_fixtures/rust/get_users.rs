pub fn get_users() -> Vec<String> {
    let mut users = Vec::new();

    // SAFETY: setutxent/getutxent/endutxent are standard POSIX functions.
    // We call them sequentially and do not hold pointers across calls.
    unsafe {
        libc::setutxent();
        loop {
            let entry = libc::getutxent();
            if entry.is_null() {
                break;
            }
            let entry = &*entry;
            if entry.ut_type == libc::USER_PROCESS {
                let name = CStr::from_ptr(entry.ut_user.as_ptr())
                    .to_string_lossy()
                    .to_string();
                if !name.is_empty() {
                    users.push(name);
                }
            }
        }
        libc::endutxent();
    }

    users.sort();
    users
}
