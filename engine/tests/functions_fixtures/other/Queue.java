// Hand-written reference sample.
public class Queue<T> {
    public T poll(long timeout) throws InterruptedException {
        synchronized (lock) {
            while (items.isEmpty()) {
                if (timeout <= 0 || closed) {
                    return null;
                }
                lock.wait(timeout);
            }
            return items.removeFirst();
        }
    }

    public void drain(List<T> out) {
        items.forEach(item -> {
            if (item != null) {
                out.add(item);
            }
        });
    }
}
