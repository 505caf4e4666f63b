# Hand-written reference sample.
class Report
  def summary(rows)
    return "empty" if rows.empty?
    rows.each_with_object({}) do |row, acc|
      next unless row.valid? && row.total > 0
      acc[row.key] ||= 0
      acc[row.key] += row.total
    end
  end

  def level(score)
    case score
    when 90.. then "high"
    when 50...90 then "mid"
    else "low"
    end
  rescue TypeError
    "none"
  end
end
