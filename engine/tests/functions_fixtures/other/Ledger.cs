// Hand-written reference sample.
public class Ledger
{
    public decimal Balance(IEnumerable<Entry> entries)
    {
        decimal total = 0;
        foreach (var e in entries)
        {
            if (e is null || e.Void) continue;
            total += e.Credit ? e.Amount : -e.Amount;
        }
        return total;
    }

    public string Describe(int? code) => code switch { 1 => "a", _ => "b" };

    public Entry Find(string id)
    {
        switch (id?.Length ?? 0)
        {
            case 0:
                return null;
            case 1:
            case 2:
                return short_[id];
            default:
                while (pending > 0) { Flush(); }
                return index[id];
        }
    }
}
