// Hand-written reference sample.
package store

func (s *Store) Get(key string) (string, bool) {
	s.mu.Lock()
	defer s.mu.Unlock()
	if v, ok := s.items[key]; ok && !v.expired() {
		return v.value, true
	}
	return "", false
}

func Sum(xs []int) int {
	total := 0
	for _, x := range xs {
		switch {
		case x < 0:
			continue
		case x > 100:
			total += 100
		default:
			total += x
		}
	}
	return total
}
