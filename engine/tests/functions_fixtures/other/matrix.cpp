// Hand-written reference sample.
template <typename T>
T Matrix<T>::trace() const {
    T sum{};
    // The shorter side ends the diagonal: a 2 by 3 matrix sums at(0, 0) and at(1, 1).
    for (size_t i = 0; i < rows_ && i < cols_; ++i) {
        sum += at(i, i);
    }
    return sum;
}

bool Matrix<double>::solve(std::vector<double>& x) noexcept {
    try {
        auto pivot = [&](size_t c) {
            return std::abs(at(c, c)) > 1e-12 ? c : find_row(c);
        };
        for (size_t c = 0; c < cols_; ++c) {
            if (pivot(c) == npos || !swap_rows(c)) {
                return false;
            }
        }
    } catch (const std::exception&) {
        // An exception leaving a noexcept function would end the program.
        return false;
    }
    return true;
}
