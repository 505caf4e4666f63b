// Hand-written reference sample.
struct Cart {
    func total(discount: Double?) -> Double {
        guard !items.isEmpty else { return 0 }
        var sum = items.reduce(0) { $0 + $1.price }
        if let d = discount, d > 0 && d < 1 {
            sum *= 1 - d
        }
        return sum
    }

    func label(for item: Item) -> String {
        switch item.kind {
        case .book:
            return "Book"
        case .food where item.fresh:
            return "Fresh"
        default:
            return item.count > 1 ? "Items" : "Item"
        }
    }
}
