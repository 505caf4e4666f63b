<?php
// Hand-written reference sample.
class Cache
{
    public function get(string $key, ?callable $load = null)
    {
        if (isset($this->items[$key]) && !$this->expired($key)) {
            return $this->items[$key];
        }
        return $load ? $this->put($key, $load()) : null;
    }

    public function prune(): int
    {
        $n = 0;
        foreach ($this->items as $key => $item) {
            if ($item->ttl < time() or $item->dead) {
                unset($this->items[$key]);
                $n++;
            }
        }
        return $n;
    }
}
