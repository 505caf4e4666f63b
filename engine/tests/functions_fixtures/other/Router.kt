// Hand-written reference sample.
class Router(private val routes: Map<String, Handler>) {
    fun route(path: String, method: String): Response {
        val handler = routes[path] ?: return notFound()
        return when (method) {
            "GET" -> handler.get()
            "POST", "PUT" -> if (handler.writable && authorised) handler.write() else forbidden()
            else -> notAllowed()
        }
    }

    fun retry(times: Int, block: () -> Boolean): Boolean {
        for (i in 0 until times) {
            try {
                if (block()) return true
            } catch (e: IOException) {
                log(e)
            }
        }
        return false
    }
}
