"""Plain numpy formulations of the precision solvers, step by step, as references for the
native kernels (tests and benchmarks). Ties of magnitude in the l0 projection go by flat
position (a stable sort), as in the library."""
import numpy as np
from numpy.linalg import inv
from sklearn.utils.extmath import fast_logdet


# --- QUIC ---------------------------------------------------------------------------------

def quic_objective(emp_cov, precision, L=None, regularize_param=0.5):
    cost = np.sum(precision * emp_cov.T)
    logdet = fast_logdet(precision) if L is None else 2 * np.sum(np.log(np.diag(L)))
    return cost - logdet + regularize_param * np.sum(np.abs(precision))


def soft_threshold(z, r):
    return np.sign(z) * np.maximum(abs(z) - r, 0)


def newton_direction(X, W, emp_cov, max_newton_iter, regularize_param, inner_tolerance):
    _, p = emp_cov.shape
    D = np.zeros((p, p))
    U = np.zeros((p, p))
    for _ in range(max_newton_iter):
        gradient = emp_cov - W
        free_set = (np.abs(gradient) > regularize_param - inner_tolerance) | (X != 0)
        for i, j in zip(*np.nonzero(free_set)):
            if i > j:
                continue
            a = W[i, j] ** 2
            if i != j:
                a += W[i, i] * W[j, j]
            b = emp_cov[i, j] - W[i, j] + np.dot(W[:, i], U[:, j])
            c = X[i, j] + D[i, j]
            mu = -c + soft_threshold(c - b * 1.0 / a, regularize_param * 1.0 / a)
            if i != j:
                D[i, j] += mu
                D[j, i] += mu
                U[i, :] += mu * W[j, :]
                U[j, :] += mu * W[i, :]
            else:
                D[i, i] += mu
                U[i, :] += mu * W[i, :]
    return D


def armijo_step(emp_cov, X, W, D, current_cost, regularize_param, beta=0.5, sigma=0.499, max_trials=None):
    l1 = np.sum(np.abs(X))
    i = 0
    while max_trials is None or i < max_trials:
        alpha = np.power(beta, i)
        new_X = X + alpha * D
        try:
            L = np.linalg.cholesky(new_X)
            if np.all(np.diag(L) > 0):
                new_cost = quic_objective(emp_cov, new_X, L, regularize_param)
                delta = (np.sum((emp_cov - W) * D.T) + regularize_param * np.sum(np.abs(X + D))
                         - regularize_param * l1)
                if new_cost <= current_cost + alpha * sigma * delta:
                    L_inv = inv(L)
                    return new_X, np.dot(L_inv.T, L_inv), L, new_cost
        except np.linalg.LinAlgError as error:
            print("error:", error)
        i += 1
    return None


def graph_quic(emp_cov, cov_init=None, regularize_param=0.1, tol=1e-12, inner_tol=1e-5, max_iter=50,
               max_Newton_iter=100):
    _, n = emp_cov.shape
    if regularize_param == 0:
        precision = inv(emp_cov)
        return precision, emp_cov, n - fast_logdet(precision), 0
    W = (emp_cov if cov_init is None else cov_init).copy() * 0.95
    np.fill_diagonal(W, np.diag(emp_cov))
    X = inv(W)
    costs = [quic_objective(emp_cov, X, None, regularize_param)]
    for iteration in range(max_iter):
        D = newton_direction(X, W, emp_cov, max_Newton_iter, regularize_param, inner_tol)
        X, W, _, c = armijo_step(emp_cov, X, W, D, costs[-1], regularize_param, 0.5, 0.499)
        costs.append(c)
        if np.abs(c - costs[iteration]) < tol * np.abs(c):
            break
    return X, W, costs, iteration


# --- l0-constrained method -----------------------------------------------------------------

def objective(emp_cov, X, reg=0):
    return np.trace(np.dot(emp_cov, X)) - fast_logdet(X) + 0.5 * reg * np.trace(np.dot(X.T, X))


def objective_g(emp_cov, X, reg=0):
    W = inv(X)
    W = 0.5 * (W + W.T)
    return (emp_cov - W) + reg * X, W


def l0_projection(X, sparsity):
    n = X.shape[0]
    X_off = X - np.diag(np.diag(X))
    sorted_indices = np.argsort(np.abs(X_off).ravel(), kind="stable")
    support = sorted_indices[max(int(n * n - sparsity), 0):]
    A = np.zeros(n * n)
    A[support] = X_off.ravel()[support]
    return A.reshape(n, n) + np.diag(np.diag(X)), support


def cg(support, invX, grad, reg=0, K=10, eps_r=1e-4):
    n = grad.shape[0]
    g = np.zeros(n * n)
    g[support] = grad.ravel()[support]
    x = np.zeros(n * n)
    r = (-1.0 * g.reshape(n, n)).ravel()
    q = r
    k = 0
    while k <= min(K, n * n) and np.max(r) > eps_r:
        Y = np.dot(invX, np.dot(q.reshape(n, n), invX))
        y = np.zeros(n * n)
        y[support] = Y.ravel()[support]
        y = y + reg * q
        rtr = np.dot(r, r)
        alpha = rtr / np.dot(q, y)
        x = x + alpha * q
        r_next = r - alpha * y
        beta = np.dot(r_next, r_next) / rtr
        q = r_next + beta * q
        r = r_next
        k += 1
    D = x.reshape(n, n)
    prod = np.zeros(n * n)
    prod[support] = np.dot(np.dot(invX, D), invX).ravel()[support]
    P = prod.reshape(n, n)
    return D, np.dot(g, x) + 0.5 * np.trace(np.dot(D, P)) + 0.5 * reg * np.trace(np.dot(D.T, D))


def line_search(emp_cov, X, D, q, f, sparsity, reg=0, eta=0.1, alpha_min=1e-8, gamma=0.5):
    alpha = 1
    while alpha > alpha_min:
        Xnew, support = l0_projection(X + alpha * D, sparsity)
        fnew = objective(emp_cov, Xnew, reg=reg)
        if fnew - f < eta * q:
            try:
                if np.all(np.diag(np.linalg.cholesky(Xnew)) > 1e-12):
                    return Xnew, fnew, alpha, support
            except np.linalg.LinAlgError:
                pass
        alpha = gamma * alpha
    return Xnew, fnew, alpha, support


def orthant_method(X0, emp_cov, sparsity, eta=0.001, gamma=0.5, alpha_min=1e-4, eps_outer=1e-4, eps_cg=1e-4,
                   outer_maxiter=30, reg=0):
    n = X0.shape[0]
    s = sparsity - n
    sparsity = max(n + 2, 2 * (s / 2))
    X, old_support = l0_projection(X0, sparsity)
    mineig = np.min(np.linalg.eig(X)[0])
    if mineig <= 0:
        print("Correcting spectrum.")
        X = X + (np.abs(mineig) + eps_outer) * np.eye(n)
    f = objective(emp_cov, X, reg=reg)
    itr, stop = 1, False
    while True:
        grad, invX = objective_g(emp_cov, X, reg=reg)
        _, grad_support = l0_projection(grad, sparsity)
        sd_step = X - grad
        _, support = l0_projection(0.5 * (sd_step + sd_step.T), sparsity)
        support = list(set(support) | set(old_support) | set(grad_support))
        D, q = cg(support, invX, grad, reg=reg, K=10, eps_r=eps_cg)
        D = 0.5 * (D + D.T)
        Xnew, fnew, alpha, support = line_search(emp_cov, X, D, q, f, sparsity, eta=eta, reg=reg,
                                                 alpha_min=alpha_min, gamma=gamma)
        stop = itr >= outer_maxiter
        stop_quad = False if stop else np.abs(q) < eps_outer
        alpha2 = 1
        if (alpha <= alpha_min and not stop) or stop_quad:
            Xnew, fnew, alpha2, support = line_search(emp_cov, X, -1 * grad, 0, f, sparsity, eta=0, reg=reg,
                                                      alpha_min=alpha_min, gamma=gamma)
        if alpha <= alpha_min and alpha2 <= alpha_min:
            stop = True
        elif np.abs(f - fnew) < eps_outer and itr > 1:
            stop = True
        if alpha2 > alpha_min:
            X = (Xnew + Xnew.T) / 2.0
            f = fnew
            old_support = support
        itr += 1
        if stop:
            return X, f


def homotopy_wrapper(S, sparsity, reg=0, num_runs=5, eps_weak=1e-4, eps_strong=1e-4, solve=orthant_method):
    X = np.eye(S.shape[0])
    for value in np.linspace(S.shape[0], sparsity, num_runs + 1):
        level = np.ceil(value)
        X, f = solve(X, S, level, reg=reg, eps_outer=eps_strong if level >= sparsity else eps_weak)
    return X, f
